/*
 * Defines the packed record of one labour-time row and the entry, list, file and handler classes
 * built around it. An entry keeps its values in a single record, which its accessors read and
 * write directly, so the same bytes serve memory and file. The file class compares, names and
 * finds raw records, while the handler is given that file and creates the matching entries and
 * lists. Size and offset assertions stop the build when an edit would shift the stored layout.
 */
#pragma once
// Labour-time rows of an article: sub-file "KFMLH110.DAT", 195-byte records ordered by article key,
// then time index. The older "KFMLH.DAT" (79-byte records) is converted on first open.
#include <cstddef>
#include <memory>
#include <string>

#include "articles/Kfm.SubEntries.h"
#include "base/st_main.types.h"

namespace quor {

#pragma pack(push, 1)
// Layout as stored, packed to single bytes: timeIndex starts at the odd offset 17 directly behind
// the 17-byte key. Reordering, resizing or inserting a field would make existing files unreadable.
struct TKfmLabourHourRec {
    tStKey kfmKey;
    // Second part of the sort order after kfmKey. It has 32 bits here but only 16 in
    // TKfmOldLabourHourRec, hence the range check when converting to that record.
    int32_t timeIndex;
    float minutesPerPiece;
    float minutesPerMeter;
    int32_t Anzahl;
    float minutesPerQM;
    float abLaenge;
    float bisLaenge;
    float abHoehe;
    float bisHoehe;
    float abKg;
    float bisKg;
    int16_t subser;
    // Takes 21 bytes, one for the length and 20 for the text, so it fills offsets 63 to 83 and
    // AbQm10 follows at 84.
    TShortString<20> comment;
    uint16_t AbQm10;
    uint8_t AbQm1000;
    uint16_t BisQm10;
    uint8_t BisQm1000;
    int16_t projectVarIndex;
    int16_t projectVarValue;
    tVerarbeitungsOrt verarbeitungsOrt;
    // Fills the record from offset 95 to 195. A new field has to be taken out of these bytes to
    // keep the size: adding an int32_t here leaves 96 of them.
    uint8_t res[100];
};

// The legacy labour-time record of the article entry's time list.
struct TKfmOldLabourHourRec {
    // Not filled from the newer record; GetOldLabourHourRec leaves these two bytes zero.
    uint8_t head[2];
    int16_t timeIndex;
    float minutesPerPiece;
    float minutesPerMeter;
    // Pads the record from offset 12 to 99. Values without a place in the old record, such as
    // minutesPerQM, are not carried over into it.
    uint8_t rest[87];
};
#pragma pack(pop)
static_assert(sizeof(TKfmLabourHourRec) == 195);
// Checks one field's offset at compile time and names the field in the error, so a shifted layout
// is traced to its first wrong member.
#define QUOR_LH_AT(field, off) static_assert(offsetof(TKfmLabourHourRec, field) == (off), #field)
QUOR_LH_AT(timeIndex, 17); QUOR_LH_AT(minutesPerPiece, 21); QUOR_LH_AT(minutesPerMeter, 25); QUOR_LH_AT(Anzahl, 29);
QUOR_LH_AT(minutesPerQM, 33); QUOR_LH_AT(abLaenge, 37); QUOR_LH_AT(bisLaenge, 41); QUOR_LH_AT(abHoehe, 45);
QUOR_LH_AT(bisHoehe, 49); QUOR_LH_AT(abKg, 53); QUOR_LH_AT(bisKg, 57); QUOR_LH_AT(subser, 61); QUOR_LH_AT(comment, 63);
QUOR_LH_AT(AbQm10, 84); QUOR_LH_AT(AbQm1000, 86); QUOR_LH_AT(BisQm10, 87); QUOR_LH_AT(BisQm1000, 89);
QUOR_LH_AT(projectVarIndex, 90); QUOR_LH_AT(projectVarValue, 92); QUOR_LH_AT(verarbeitungsOrt, 94); QUOR_LH_AT(res, 95);
#undef QUOR_LH_AT
// 2 + 2 + 4 + 4 + 87 bytes.
static_assert(sizeof(TKfmOldLabourHourRec) == 99);
// These are the three fields GetOldLabourHourRec fills, so their positions matter most.
static_assert(offsetof(TKfmOldLabourHourRec, timeIndex) == 2 && offsetof(TKfmOldLabourHourRec, minutesPerPiece) == 4 &&
              offsetof(TKfmOldLabourHourRec, minutesPerMeter) == 8);

// The virtual base lets an implementing class combine this interface with another that also
// derives virtually from IKFmSubEntry and still hold just one such base.
class IKfmLabourHour : public virtual IKFmSubEntry {
public:
    static constexpr TGUID IID = "{3D1C8B52-9A0E-4F6B-8C41-6E2A7D90B104}"_guid;
    virtual int32_t GetTimeIndex() = 0;
    virtual void SetTimeIndex(int32_t aValue) = 0;
    virtual float GetMinutesPerPiece() = 0;
    virtual void SetMinutesPerPiece(float aValue) = 0;
    virtual float GetMinutesPerMeter() = 0;
    virtual void SetMinutesPerMeter(float aValue) = 0;
    virtual std::string ToString() = 0;
    virtual void GetOldLabourHourRec(TKfmOldLabourHourRec& aRec) = 0;
    virtual int32_t GetAnzahl() = 0;
    virtual void SetAnzahl(int32_t aValue) = 0;
    virtual float GetMinutesPerQM() = 0;
    virtual void SetMinutesPerQM(float aValue) = 0;
    virtual float GetAbLaenge() = 0;
    virtual void SetAbLaenge(float aValue) = 0;
    virtual float GetBisLaenge() = 0;
    virtual void SetBisLaenge(float aValue) = 0;
    virtual float GetAbHoehe() = 0;
    virtual void SetAbHoehe(float aValue) = 0;
    virtual float GetBisHoehe() = 0;
    virtual void SetBisHoehe(float aValue) = 0;
    virtual float GetAbKg() = 0;
    virtual void SetAbKg(float aValue) = 0;
    virtual float GetBisKg() = 0;
    virtual void SetBisKg(float aValue) = 0;
    virtual int16_t GetSubser() = 0;
    virtual void SetSubser(int16_t aValue) = 0;
    virtual std::string GetComment() = 0;
    virtual void SetComment(const std::string& aValue) = 0;
    virtual uint16_t GetAbQm10() = 0;
    virtual void SetAbQm10(uint16_t aValue) = 0;
    virtual uint8_t GetAbQm1000() = 0;
    virtual void SetAbQm1000(uint8_t aValue) = 0;
    virtual uint16_t GetBisQm10() = 0;
    virtual void SetBisQm10(uint16_t aValue) = 0;
    virtual uint8_t GetBisQm1000() = 0;
    virtual void SetBisQm1000(uint8_t aValue) = 0;
    virtual int16_t GetProjectVarIndex() = 0;
    virtual void SetProjectVarIndex(int16_t aValue) = 0;
    virtual int16_t GetProjectVarValue() = 0;
    virtual void SetProjectVarValue(int16_t aValue) = 0;
    virtual tVerarbeitungsOrt GetVerarbeitungsOrt() = 0;
    virtual void SetVerarbeitungsOrt(tVerarbeitungsOrt aValue) = 0;
};

// The numeric setters store what they are given, without checking ranges or whether a lower bound
// stays below its upper one. They change only the record in memory; saving is a separate step.
class TKfmLabourHour : public TKfmSubEntryBase<TKfmLabourHourRec>, public IKfmLabourHour {
public:
    std::shared_ptr<ISubEntry> clone() override;
    void assign(const std::shared_ptr<ISubEntry>& srcEntry) override;
    // Same time index and minutes per piece and per metre within 0.00001; an entry of another
    // kind raises EInvalidCast.
    bool equals(const std::shared_ptr<ISubEntry>& otherEntry) override;
    tStKey GetKfmKey() override { return fRec.kfmKey; }
    // Changes half of the row's identity in the file, since both Gleich and GetPrimary use the
    // key.
    void SetKfmKey(const std::string& aKey) override;

    int32_t GetTimeIndex() override { return fRec.timeIndex; }
    // Does not move the entry within a list that holds it; call SortEntries afterwards when the
    // order matters.
    void SetTimeIndex(int32_t aValue) override { fRec.timeIndex = aValue; }
    float GetMinutesPerPiece() override { return fRec.minutesPerPiece; }
    void SetMinutesPerPiece(float aValue) override { fRec.minutesPerPiece = aValue; }
    float GetMinutesPerMeter() override { return fRec.minutesPerMeter; }
    void SetMinutesPerMeter(float aValue) override { fRec.minutesPerMeter = aValue; }
    // Time index, minutes per piece and minutes per metre, joined by slashes in that order.
    std::string ToString() override;
    // Overwrites aRec completely. A time index outside -32768 to 32767 raises ERangeError.
    void GetOldLabourHourRec(TKfmOldLabourHourRec& aRec) override;
    int32_t GetAnzahl() override { return fRec.Anzahl; }
    void SetAnzahl(int32_t aValue) override { fRec.Anzahl = aValue; }
    float GetMinutesPerQM() override { return fRec.minutesPerQM; }
    void SetMinutesPerQM(float aValue) override { fRec.minutesPerQM = aValue; }
    float GetAbLaenge() override { return fRec.abLaenge; }
    void SetAbLaenge(float aValue) override { fRec.abLaenge = aValue; }
    float GetBisLaenge() override { return fRec.bisLaenge; }
    void SetBisLaenge(float aValue) override { fRec.bisLaenge = aValue; }
    float GetAbHoehe() override { return fRec.abHoehe; }
    void SetAbHoehe(float aValue) override { fRec.abHoehe = aValue; }
    float GetBisHoehe() override { return fRec.bisHoehe; }
    void SetBisHoehe(float aValue) override { fRec.bisHoehe = aValue; }
    float GetAbKg() override { return fRec.abKg; }
    void SetAbKg(float aValue) override { fRec.abKg = aValue; }
    float GetBisKg() override { return fRec.bisKg; }
    void SetBisKg(float aValue) override { fRec.bisKg = aValue; }
    int16_t GetSubser() override { return fRec.subser; }
    void SetSubser(int16_t aValue) override { fRec.subser = aValue; }
    std::string GetComment() override { return fRec.comment.Str(); }
    // Goes through StoreFieldText because the target is a fixed field of 20 characters inside the
    // record, not a std::string.
    void SetComment(const std::string& aValue) override;
    uint16_t GetAbQm10() override { return fRec.AbQm10; }
    void SetAbQm10(uint16_t aValue) override { fRec.AbQm10 = aValue; }
    uint8_t GetAbQm1000() override { return fRec.AbQm1000; }
    void SetAbQm1000(uint8_t aValue) override { fRec.AbQm1000 = aValue; }
    uint16_t GetBisQm10() override { return fRec.BisQm10; }
    void SetBisQm10(uint16_t aValue) override { fRec.BisQm10 = aValue; }
    uint8_t GetBisQm1000() override { return fRec.BisQm1000; }
    void SetBisQm1000(uint8_t aValue) override { fRec.BisQm1000 = aValue; }
    int16_t GetProjectVarIndex() override { return fRec.projectVarIndex; }
    void SetProjectVarIndex(int16_t aValue) override { fRec.projectVarIndex = aValue; }
    int16_t GetProjectVarValue() override { return fRec.projectVarValue; }
    void SetProjectVarValue(int16_t aValue) override { fRec.projectVarValue = aValue; }
    tVerarbeitungsOrt GetVerarbeitungsOrt() override { return fRec.verarbeitungsOrt; }
    void SetVerarbeitungsOrt(tVerarbeitungsOrt aValue) override { fRec.verarbeitungsOrt = aValue; }
};

class TKfmLabourHourList : public TKfmSubEntryList<IKfmLabourHour> {
public:
    // Time index ascending; equal indexes keep their order.
    void SortEntries() override;
    // Gives code that knows only the base list type a list that still sorts by time index.
    std::unique_ptr<TKfmSubEntryList<IKfmLabourHour>> NewEmpty() const override {
        return std::make_unique<TKfmLabourHourList>();
    }
};

// The void pointers passed to these methods must point to complete TKfmLabourHourRec records, as
// they are cast without a check.
class TFileKfmLabourHour : public tTypedKfmSubEntryFile<TKfmLabourHourRec> {
public:
    static constexpr const char* DefaultName = "KFMLH110.DAT";
    static constexpr const char* OldName = "KFMLH.DAT";
    // Converted rows keep these leading bytes and get zeros behind them, so AbQm10 at offset 84
    // and all later fields start at zero.
    static constexpr int32_t OldRecordSize = 79;
    // An empty file name selects DefaultName.
    TFileKfmLabourHour(const std::string& aPath, const std::string& aFileName = {});
    std::string ClassName() const override { return "TFileKfmLabourHour"; }
    int32_t Gleich(const void* v1, const void* v2) override;
    std::string GetEntStr(const void* v) override;
    void GetEntInfo(const void* v, TStEntInfo& info) override;
    std::string GetItemName() override;
    ShortString GetPrimary(const void* v) override;
    // Without the error flag a missing article yields null, which the caller has to test before
    // using the record.
    void* FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) override;
    tStKey GetKfmKey(const void* rec) override;
};

class TKfmLabourHoursHandler : public TKfmSubEntryHandler<IKfmLabourHour> {
public:
    // Hands the base class the record size of 195 bytes, which must match the records of the file
    // passed in.
    explicit TKfmLabourHoursHandler(tFileKfmSubEntry* aSubEntryFile)
        : TKfmSubEntryHandler(sizeof(TKfmLabourHourRec), aSubEntryFile) {}
    // The parent is ignored, so the new entry does not receive the article's key here; it has to
    // be set before the row can be found under that article.
    std::shared_ptr<IKfmLabourHour> CreateSubEntry(const std::shared_ptr<IEntryWithColorList>&) override {
        return std::make_shared<TKfmLabourHour>();
    }
    // Has to be the labour-hour list and not a plain one, since its SortEntries supplies the time
    // index order.
    std::unique_ptr<TList> CreateSubEntryList() override { return std::make_unique<TKfmLabourHourList>(); }
};

}  // namespace quor
