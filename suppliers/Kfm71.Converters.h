#pragma once
// The two record steps between the 707-byte article records and the older 1,307-byte records,
// which carry the article's colours (or an auxiliary profile's references) in the record itself.
// Down, the lists of the article are packed into the record; up, they are unpacked and written
// back into the article file's sub-files, replacing what the article had there.
#include <cstdint>
#include <memory>
#include <vector>

#include "articles/Articles.Services.h"
#include "articles/st_main.kfmConverter.h"
#include "suppliers/Kfm71.Packed.h"

namespace quor {

constexpr int32_t KfmRecordSize71 = 1307;
constexpr int32_t KfmRecordSize80 = 707;
// Rows of the colour area an auxiliary profile fills with its references.
constexpr int32_t kKfm71AuxRows = 9;

#pragma pack(push, 1)
// A row of the colour area of an auxiliary profile: one reference to a profile it is placed on.
struct tColTyp71Sub {
    tStKey hpnummer;
    uint8_t drehung;
    uint8_t spiegelung;
    float verschubx;
    float verschuby;
    float lkorr90;
    float lkorr45;
    float lkorro;
    float lkorru;
    uint8_t stosswiea;
    float lkorr90durch;
    float versatzteilung;
    uint8_t profnrNichtzeigenEE;
    uint8_t res[7];
};
#pragma pack(pop)
static_assert(sizeof(tColTyp71Sub) == 60);

// The old 1,307-byte records as the backup of old article records, in ascending key order.
void SetOldKfmRecordBackupSorted(std::vector<std::vector<uint8_t>> aRecords);
// Reads the backup from the old article file the article conversion set aside (or from the old
// file itself): a program that did not convert the article file finds the records it needs.
// False where neither is there.
bool LoadOldKfmRecordBackup(const std::string& aFolder);

// 1307 -> 707 bytes. The unpacked colours (or references) replace the article's records in the
// sub-files; the old records are kept as the backup of old article records when the step ends.
class TKfm71_80Converter : public TKfmBaseConverter {
public:
    TKfm71_80Converter(TFindStammEntryFunc aFind, TKfm1307SubFiles aSubFiles);
    void ConvertStart(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) override;
    void Convert(const tStOldFormat& AltF, const tStOldFormat& NeuF, const void* Alt, void* Neu, void*& info,
                 int32_t indexInFile) override;
    void ConvertEnd(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) override;

    // The colour records a 1307-byte record describes (the used colours, in order).
    static std::vector<TKfmColorEntryRec> ColorRecordsOf(const tStKfm71& aOld);
    // The auxiliary-profile references a 1307-byte record of an auxiliary profile describes.
    static std::vector<TAuxProfileReferenceRec> AuxProfileRefsOf(const tStKfm71& aOld);

private:
    TKfm1307SubFiles fSubFiles;
    std::vector<std::vector<uint8_t>> fOldRecords;
};

// 707 -> 1307 bytes.
class TKfm80_71Converter : public TKfmBaseConverter {
public:
    using TKfmBaseConverter::TKfmBaseConverter;
    void Convert(const tStOldFormat& AltF, const tStOldFormat& NeuF, const void* Alt, void* Neu, void*& info,
                 int32_t indexInFile) override;
};

class TKfm1307ConverterFactory : public TObject, public IKfm1307ConverterFactory {
public:
    std::shared_ptr<IStammfileConverter> CreateKfm71_80Converter(TFindStammEntryFunc aFind,
                                                                 TKfm1307SubFiles aSubFiles) override;
    std::shared_ptr<IStammfileConverter> CreateKfm80_71Converter(TFindStammEntryFunc aFind) override;
};

}  // namespace quor
