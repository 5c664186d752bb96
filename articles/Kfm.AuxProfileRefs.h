/*
 * Defines the on-disk record and the classes that wrap it. TAuxProfileReference keeps one record
 * in fRec, and its accessors read and write that record directly, so the entry holds no second
 * copy of the data. The handler supplies the sub-entry framework with new entries and lists, and
 * the file class compares, describes and finds the raw records. Changing the record layout
 * therefore touches all of them as well as existing files.
 */
#pragma once
// References of an auxiliary profile to the profiles it is placed on, with the placement:
// sub-file "KFMAUREF.DAT", 120-byte records ordered by article key, then sort index.
#include <cstddef>
#include <memory>
#include <string>

#include "articles/Kfm.SubEntries.h"
#include "base/st_main.types.h"

namespace quor {

#pragma pack(push, 1)
// The image of a record in the file. Fields may not be moved, resized or inserted; the one-byte
// packing keeps the compiler from adding gaps.
struct TAuxProfileReferenceRec {
    tStKey kfmKey;
    tStKey kfmReferenceKey;
    // A code from 0 to 15, not an angle; RotationAngle turns it into degrees.
    uint8_t rotation;
    uint8_t mirrored;
    float xOffset;
    float yOffset;
    float lengthCorrection90;
    float lengthCorrection45;
    float lengthCorrectionTop;
    float lengthCorrectionBottom;
    uint8_t connectionLikeOutside;
    // Lies at the odd offset 61, directly behind a single byte. Take its value rather than a
    // pointer or reference to it, since a float normally needs aligned storage.
    float lengthCorrectionPassingProfile;
    float offsetSplit;
    // Stored in the negative: 0 means the number is shown. The accessors turn it round.
    uint8_t dontShowNumberInEE;
    // Position among the references of the article; 0 means not numbered yet and is filled by
    // SetallSortIndexes.
    int16_t sortIndex;
    // Must stay one byte wide, as the next field starts at offset 73.
    THilfsprofilLage lage;
    uint8_t UsableBytes[9];
    uint8_t MetalSheet;
    float MetalSheetHeight;
    float MetalSheetStrength;
    uint8_t reserve[29];
};
#pragma pack(pop)
// The sizes add up without gaps: two keys of 17 bytes end at 34, two single bytes lead to xOffset
// at 36, six floats end at 60, and the 29 reserve bytes from 91 end at 120.
static_assert(sizeof(TAuxProfileReferenceRec) == 120);
// Checks one field's offset at compile time and names the field in the error, so a shifted layout
// stops the build before it can misread a file.
#define QUOR_AUX_AT(field, off) static_assert(offsetof(TAuxProfileReferenceRec, field) == (off), #field)
QUOR_AUX_AT(kfmReferenceKey, 17); QUOR_AUX_AT(rotation, 34); QUOR_AUX_AT(mirrored, 35); QUOR_AUX_AT(xOffset, 36);
QUOR_AUX_AT(yOffset, 40); QUOR_AUX_AT(lengthCorrection90, 44); QUOR_AUX_AT(lengthCorrection45, 48);
QUOR_AUX_AT(lengthCorrectionTop, 52); QUOR_AUX_AT(lengthCorrectionBottom, 56); QUOR_AUX_AT(connectionLikeOutside, 60);
QUOR_AUX_AT(lengthCorrectionPassingProfile, 61); QUOR_AUX_AT(offsetSplit, 65); QUOR_AUX_AT(dontShowNumberInEE, 69);
QUOR_AUX_AT(sortIndex, 70); QUOR_AUX_AT(lage, 72); QUOR_AUX_AT(UsableBytes, 73); QUOR_AUX_AT(MetalSheet, 82);
QUOR_AUX_AT(MetalSheetHeight, 83); QUOR_AUX_AT(MetalSheetStrength, 87); QUOR_AUX_AT(reserve, 91);
#undef QUOR_AUX_AT

// The view of a reference that does not depend on the class behind it. Beside the single values it
// hands out the whole record, which is what assign uses to copy from another implementation.
class IAuxProfileReference : public virtual IKFmSubEntry {
public:
    static constexpr TGUID IID = "{3D1C8B52-9A0E-4F6B-8C41-6E2A7D90B103}"_guid;
    virtual int16_t GetSortIndex() = 0;
    virtual void SetSortIndex(int16_t aValue) = 0;
    virtual bool GetConnectionLikeOutside() = 0;
    virtual bool GetMirrored() = 0;
    virtual tStKey GetKfmReferenceKey() = 0;
    virtual float GetLengthCorrection45() = 0;
    virtual float GetLengthCorrection90() = 0;
    virtual float GetLengthCorrectionBottom() = 0;
    virtual float GetLengthCorrectionPassingProfile() = 0;
    virtual float GetLengthCorrectionTop() = 0;
    virtual float GetOffsetSplit() = 0;
    virtual uint8_t GetRotation() = 0;
    virtual bool GetShowNumberInEE() = 0;
    virtual float GetXOffset() = 0;
    virtual float GetYOffset() = 0;
    virtual THilfsprofilLage GetLage() = 0;
    virtual bool GetMetalSheet() = 0;
    virtual float GetMetalSheetHeight() = 0;
    virtual float GetMetalSheetStrength() = 0;
    virtual void SetConnectionLikeOutside(bool aValue) = 0;
    virtual void SetMirrored(bool aValue) = 0;
    virtual void SetKfmReferenceKey(const std::string& aKey) = 0;
    virtual void SetLengthCorrection45(float aValue) = 0;
    virtual void SetLengthCorrection90(float aValue) = 0;
    virtual void SetLengthCorrectionBottom(float aValue) = 0;
    virtual void SetLengthCorrectionPassingProfile(float aValue) = 0;
    virtual void SetLengthCorrectionTop(float aValue) = 0;
    virtual void SetOffsetSplit(float aValue) = 0;
    virtual void SetRotation(uint8_t aValue) = 0;
    virtual void SetShowNumberInEE(bool aValue) = 0;
    virtual void SetXOffset(float aValue) = 0;
    virtual void SetYOffset(float aValue) = 0;
    virtual void SetLage(THilfsprofilLage aValue) = 0;
    virtual void SetMetalSheet(bool aValue) = 0;
    virtual void SetMetalSheetHeight(float aValue) = 0;
    virtual void SetMetalSheetStrength(float aValue) = 0;
    // Returns a copy; changing it does not change the entry.
    virtual TAuxProfileReferenceRec GetAuxProfileReferenceRec() = 0;
    virtual bool IsSquareAngle() = 0;
    virtual float GetRotationAngle() = 0;
};

// Wraps one record. The setters store what they are given without a range check, and flag bytes
// read as true for every value other than 0.
class TAuxProfileReference : public TKfmSubEntryBase<TAuxProfileReferenceRec>, public IAuxProfileReference {
public:
    // Rotation codes 0 to 3 are multiples of 90 degrees.
    static bool isSquareAngle(uint8_t aRotation) { return aRotation <= 3; }
    // The angle of a rotation code in degrees; unknown codes give 0.
    static float RotationAngle(uint8_t aRotation);

    std::shared_ptr<ISubEntry> clone() override;
    void assign(const std::shared_ptr<ISubEntry>& srcEntry) override;
    bool equals(const std::shared_ptr<ISubEntry>& otherEntry) override;
    tStKey GetKfmKey() override { return fRec.kfmKey; }
    void SetKfmKey(const std::string& aKey) override;

    int16_t GetSortIndex() override { return fRec.sortIndex; }
    // Changes the number only. A list that holds the entry keeps its old order until SortEntries
    // is called.
    void SetSortIndex(int16_t aValue) override { fRec.sortIndex = aValue; }
    bool GetConnectionLikeOutside() override { return fRec.connectionLikeOutside != 0; }
    bool GetMirrored() override { return fRec.mirrored != 0; }
    tStKey GetKfmReferenceKey() override { return fRec.kfmReferenceKey; }
    float GetLengthCorrection45() override { return fRec.lengthCorrection45; }
    float GetLengthCorrection90() override { return fRec.lengthCorrection90; }
    float GetLengthCorrectionBottom() override { return fRec.lengthCorrectionBottom; }
    float GetLengthCorrectionPassingProfile() override { return fRec.lengthCorrectionPassingProfile; }
    float GetLengthCorrectionTop() override { return fRec.lengthCorrectionTop; }
    float GetOffsetSplit() override { return fRec.offsetSplit; }
    // The raw code; use GetRotationAngle for degrees.
    uint8_t GetRotation() override { return fRec.rotation; }
    // A record filled with zeros therefore shows its number.
    bool GetShowNumberInEE() override { return fRec.dontShowNumberInEE == 0; }
    float GetXOffset() override { return fRec.xOffset; }
    float GetYOffset() override { return fRec.yOffset; }
    THilfsprofilLage GetLage() override { return fRec.lage; }
    bool GetMetalSheet() override { return fRec.MetalSheet != 0; }
    float GetMetalSheetHeight() override { return fRec.MetalSheetHeight; }
    float GetMetalSheetStrength() override { return fRec.MetalSheetStrength; }
    void SetConnectionLikeOutside(bool aValue) override { fRec.connectionLikeOutside = aValue; }
    void SetMirrored(bool aValue) override { fRec.mirrored = aValue; }
    void SetKfmReferenceKey(const std::string& aKey) override;
    void SetLengthCorrection45(float aValue) override { fRec.lengthCorrection45 = aValue; }
    void SetLengthCorrection90(float aValue) override { fRec.lengthCorrection90 = aValue; }
    void SetLengthCorrectionBottom(float aValue) override { fRec.lengthCorrectionBottom = aValue; }
    void SetLengthCorrectionPassingProfile(float aValue) override { fRec.lengthCorrectionPassingProfile = aValue; }
    void SetLengthCorrectionTop(float aValue) override { fRec.lengthCorrectionTop = aValue; }
    void SetOffsetSplit(float aValue) override { fRec.offsetSplit = aValue; }
    void SetRotation(uint8_t aValue) override { fRec.rotation = aValue; }
    // Stores the opposite of the argument: true writes 0, false writes 1.
    void SetShowNumberInEE(bool aValue) override { fRec.dontShowNumberInEE = !aValue; }
    void SetXOffset(float aValue) override { fRec.xOffset = aValue; }
    void SetYOffset(float aValue) override { fRec.yOffset = aValue; }
    void SetLage(THilfsprofilLage aValue) override { fRec.lage = aValue; }
    void SetMetalSheet(bool aValue) override { fRec.MetalSheet = aValue; }
    void SetMetalSheetHeight(float aValue) override { fRec.MetalSheetHeight = aValue; }
    void SetMetalSheetStrength(float aValue) override { fRec.MetalSheetStrength = aValue; }
    TAuxProfileReferenceRec GetAuxProfileReferenceRec() override { return fRec; }
    // Judges by the code, not by the angle: an unknown code such as 20 has the angle 0 but is not
    // reported as square.
    bool IsSquareAngle() override { return isSquareAngle(fRec.rotation); }
    float GetRotationAngle() override { return RotationAngle(fRec.rotation); }
};

class TAuxProfileRefList : public TKfmSubEntryList<IAuxProfileReference> {
public:
    // Sort index ascending; equal indexes keep their order.
    void SortEntries() override;
    // Returns the same list class, so a list made from this one also sorts by sort index.
    std::unique_ptr<TKfmSubEntryList<IAuxProfileReference>> NewEmpty() const override {
        return std::make_unique<TAuxProfileRefList>();
    }
};

// Access to the records in the file. Gleich defines their order, and the lookups depend on the
// file being sorted by it.
class tFileAuxProfileReference : public tTypedKfmSubEntryFile<TAuxProfileReferenceRec> {
public:
    static constexpr const char* DefaultName = "KFMAUREF.DAT";
    // An empty file name selects DefaultName.
    tFileAuxProfileReference(const std::string& aPath, const std::string& aFileName = {});
    std::string ClassName() const override { return "tFileAuxProfileReference"; }
    int32_t Gleich(const void* v1, const void* v2) override;
    std::string GetEntStr(const void* v) override;
    void GetEntInfo(const void* v, TStEntInfo& info) override;
    std::string GetItemName() override;
    ShortString GetPrimary(const void* v) override;
    void* FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) override;
    tStKey GetKfmKey(const void* rec) override;
    // Numbers the references without a sort index by their position within their article.
    bool SetallSortIndexes();
};

// Connects the reference classes to the generic sub-entry handling. The record size given to the
// base is that of the struct, so it follows the struct.
class TAuxProfileRefHandler : public TKfmSubEntryHandler<IAuxProfileReference> {
public:
    explicit TAuxProfileRefHandler(tFileKfmSubEntry* aSubEntryFile)
        : TKfmSubEntryHandler(sizeof(TAuxProfileReferenceRec), aSubEntryFile) {}
    // The parent entry is ignored: a new reference needs nothing from it, and its article key has
    // to be set separately.
    std::shared_ptr<IAuxProfileReference> CreateSubEntry(const std::shared_ptr<IEntryWithColorList>&) override {
        return std::make_shared<TAuxProfileReference>();
    }
    // Must return the list class of this entry type, as its SortEntries holds the ordering rule.
    std::unique_ptr<TList> CreateSubEntryList() override { return std::make_unique<TAuxProfileRefList>(); }
};

}  // namespace quor
